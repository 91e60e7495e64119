pallacor_module(diagnostics DEPS lib)
