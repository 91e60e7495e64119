pallacor_module(app DEPS app_context auth brand ccd commands diagnostics flow http lib platform rdp revocation runtime theme_icon util vpn wan_ip)
