// A small module of the test page: proves that module scripts load from the app scheme and
// that non-ASCII text in a script survives the trip.
window.fixtureGreeting = '안녕하세요';
document.getElementById('status').textContent = 'ready';
window.fixtureReady = true;
