pallacor_module(pkce DEPS lib util)
