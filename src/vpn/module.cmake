pallacor_module(vpn DEPS brand ccd flow http lib machine_id net_watch platform redact runtime util vpn_ipc wan_ip)
