pallacor_module(commands DEPS auth flow lib util)
