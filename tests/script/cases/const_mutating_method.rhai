const ITEMS = [1, 2];
ITEMS.push(3);
