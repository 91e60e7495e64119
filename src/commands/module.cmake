pallacor_module(commands DEPS auth brand ccd diagnostics flow lib platform runtime update util vpn vpn_ipc)
