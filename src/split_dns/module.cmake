pallacor_module(split_dns DEPS lib runtime util vpn_ipc web_apps)
