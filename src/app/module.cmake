pallacor_module(app DEPS app_context auth brand ccd commands diagnostics flow http lib platform rdp revocation runtime theme_icon update util vpn vpn_ipc wan_ip)
