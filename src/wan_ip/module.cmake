pallacor_module(wan_ip DEPS ccd http lib runtime util)
