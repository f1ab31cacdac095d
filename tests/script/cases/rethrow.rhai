try {
  try { throw 5; } catch { throw; }
} catch (e) { e * 2 }
