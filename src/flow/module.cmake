pallacor_module(flow DEPS lib util)
