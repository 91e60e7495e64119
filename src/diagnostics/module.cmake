pallacor_module(diagnostics DEPS auth brand device_key dpop flow http lib platform rdp redact runtime util vpn)
