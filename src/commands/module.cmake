pallacor_module(commands DEPS auth brand ccd diagnostics flow lib platform runtime util)
