let y = "hello";
y[1..3] = 'i';
