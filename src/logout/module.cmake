pallacor_module(logout DEPS auth flow lib vpn web_apps)
