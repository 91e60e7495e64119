pallacor_module(device_key DEPS lib platform util)
