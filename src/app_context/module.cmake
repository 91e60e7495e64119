pallacor_module(app_context DEPS commands lib platform update util)
