let x = 5;
x.push(1)
