// The object that carries the build's shared precompiled header.
