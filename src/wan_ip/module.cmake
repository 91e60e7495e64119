pallacor_module(wan_ip DEPS http lib runtime util)
