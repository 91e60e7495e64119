pallacor_module(net_watch DEPS lib platform runtime util)
