// Compiled only to build the precompiled header the layers reuse.
