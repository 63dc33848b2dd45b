/* Joins string literals over backslash-ended lines; several pieces hold more opening than closing
   braces, so counting braces inside quotes would upset the nesting. */
const char *j = "{\"name\": \"Awesome 4K\", \"resolutions\": [" \
                "{\"width\": 1280, \"height\": 720}, {\"wi" \
                "{\"width\": 1920, \"height\": 1080}, {\"w" \
                "{\"width\": 3840, \"height\": 2160}, {\"w" \
                "{\"width\": 1280, \"height\": 720}, {\"wi" \
                "{\"width\": 1920, \"height\": 1080}, {\"w" \
                "{\"width\": 3840, \"height\": 2160}, {\"w" \
                "]}";
