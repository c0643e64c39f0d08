// Stand-in page used until the real interface is built into ui/dist: it shows
// that the page loaded and that the command bridge answers.
const status = document.getElementById('status');
const events = document.getElementById('events');
const bridge = window.__TOVALIN__;
if (!bridge) {
  status.textContent = 'Running outside the desktop program.';
} else {
  status.textContent = 'The interface has not been built yet (ui/dist).';
  for (const name of ['tovalin://drag-enter', 'tovalin://drag-drop', 'tovalin://drag-leave', 'task://updated']) {
    bridge.listen(name, (payload) => {
      const li = document.createElement('li');
      li.textContent = `${name} ${JSON.stringify(payload)}`;
      events.appendChild(li);
    });
  }
  bridge.invoke('get_task', {}).then(
    () => { status.textContent += ' Bridge ready.'; },
    (err) => { status.textContent += ` Bridge answered: ${JSON.stringify(err)}`; });
}
