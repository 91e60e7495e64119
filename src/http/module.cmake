pallacor_module(http DEPS util)
