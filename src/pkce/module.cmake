pallacor_module(pkce DEPS lib runtime util)
