pallacor_module(ccd DEPS dpop http lib machine_id platform rdp redact util web_apps)
