pallacor_module(vpn_ipc DEPS lib platform runtime util)
