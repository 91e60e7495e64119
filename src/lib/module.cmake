pallacor_module(lib DEPS http platform util)
