pallacor_module(revocation DEPS flow lib logout runtime util)
