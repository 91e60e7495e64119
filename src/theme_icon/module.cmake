pallacor_module(theme_icon DEPS lib)
