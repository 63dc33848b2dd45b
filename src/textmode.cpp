// DOS text mode and command-tail splitting (placeholder).
