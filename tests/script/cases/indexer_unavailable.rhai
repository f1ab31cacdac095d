let x = true;
x[0]
