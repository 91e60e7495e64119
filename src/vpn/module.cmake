pallacor_module(vpn DEPS auth brand ccd flow http lib machine_id net_watch platform redact runtime split_dns util vpn_ipc wan_ip)
