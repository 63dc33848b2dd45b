// POSIX platform layer (placeholder).
