pallacor_module(redact DEPS lib util)
