pallacor_module(commands DEPS auth brand ccd device_key diagnostics flow lib logout machine_id platform rdp redact revocation runtime update util vpn vpn_ipc web_apps)
