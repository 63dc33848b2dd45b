// Driver (placeholder).
