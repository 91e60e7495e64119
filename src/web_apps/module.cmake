pallacor_module(web_apps DEPS lib util)
