pallacor_module(dpop DEPS device_key lib util)
