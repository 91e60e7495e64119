pallacor_module(commands DEPS auth brand ccd diagnostics flow lib platform rdp runtime util vpn web_apps)
