pallacor_module(runtime DEPS util)
