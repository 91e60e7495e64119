pallacor_module(machine_id DEPS device_key lib platform util)
