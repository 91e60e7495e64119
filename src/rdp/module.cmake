pallacor_module(rdp DEPS lib util)
