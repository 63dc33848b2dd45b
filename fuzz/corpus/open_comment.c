/* open comment
 more