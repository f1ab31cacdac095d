let x = 5;
if x > 1 { return #{ early: true }; }
#{ early: false }
