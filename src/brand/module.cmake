pallacor_module(brand DEPS lib util)
