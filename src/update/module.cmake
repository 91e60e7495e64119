# The updater: release manifest, download with progress, minisign signature
# check, the private download folder and the removal of earlier downloads.
pallacor_module(update DEPS http lib platform runtime util)
