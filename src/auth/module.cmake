pallacor_module(auth DEPS brand dpop flow http lib pkce platform redact runtime util)
