pallacor_module(vpn DEPS auth brand ccd flow http lib machine_id redact runtime util vpn_ipc wan_ip web_apps)
