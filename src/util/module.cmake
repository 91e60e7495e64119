pallacor_module(util)
