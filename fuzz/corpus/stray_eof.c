int a;int b;
