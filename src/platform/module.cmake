pallacor_module(platform DEPS util)
