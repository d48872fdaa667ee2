# Replaces TARGET by a copy of SOURCE (cmake -DSOURCE=... -DTARGET=... -P copy_tree.cmake);
# without SOURCE, TARGET is only removed.
file(REMOVE_RECURSE "${TARGET}")
if(EXISTS "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${TARGET}")
endif()
