pallacor_module(rdp DEPS lib runtime util)
