pallacor_module(vpn DEPS brand ccd flow http lib machine_id redact runtime util vpn_ipc)
