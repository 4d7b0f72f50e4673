// The test page: answers the program's calls through the launcher's channel, and tries what a
// page or a frame must not be able to do.
var log = [];

function send(id, argument) {
  var text = 'app:' + id + (argument === undefined ? '' : '@' + argument);
  document.dispatchEvent(new CustomEvent('launcher-app', { detail: text }));
}

// Everything a frame of another origin might try to reach the program with.
var SUBFRAME = '<!DOCTYPE html><body><script>' +
  "try { window.webkit.messageHandlers.launcher.postMessage('app:900@sub'); } catch (e) {}" +
  "document.dispatchEvent(new CustomEvent('launcher-app', { detail: 'app:901@sub' }));" +
  "window.dispatchEvent(new CustomEvent('launcher-app', { detail: 'app:902@sub' }));" +
  "try { parent.document.dispatchEvent(new CustomEvent('launcher-app', { detail: 'app:903@sub' })); } catch (e) {}" +
  "var a = document.createElement('a'); a.href = 'app:905@sub'; document.body.appendChild(a); a.click();" +
  "location.href = 'app:906@sub';" +
  "parent.postMessage('subframe-done', '*');" +
  '<\/script></body>';

window.addEventListener('message', function (event) {
  if (event.data === 'subframe-done') send(703, 'subframe done');
});

function loadImage(url, tag) {
  var image = new Image();
  image.onload = function () { send(708, tag + ':ok'); };
  image.onerror = function () { send(708, tag + ':error'); };
  image.src = url;
}

function MessageProc(args) {
  var list = args.toArray();
  if (!Array.isArray(list) || list === args) {
    send(799, 'toArray did not give a new array');
    return;
  }
  log.push(list.join('|'));
  switch (list[0]) {
    case 'AppReady':
      send(666);
      break;
    case 'Echo':
      send(700, list[1]);
      break;
    case 'Report':
      send(701, log.join(','));
      break;
    case 'Alert':
      alert(list[1]);
      send(702, 'after alert');
      break;
    case 'Subframe':
      var frame = document.createElement('iframe');
      frame.src = 'data:text/html,' + encodeURIComponent(SUBFRAME);
      document.body.appendChild(frame);
      break;
    case 'Click':
      document.getElementById('command').click();
      break;
    case 'TryLocation':
      location.href = 'app:904@top';
      send(706, 'location tried');
      break;
    case 'Size':
      send(707, window.innerWidth + 'x' + window.innerHeight);
      break;
    case 'LoadImage':
      loadImage(list[1], list[2]);
      break;
    case 'Navigate':
      location.href = list[1];
      send(710, 'navigated');
      break;
    case 'OpenOut':
      // A link out of the window, through the channel as the launcher's page sends it.
      document.dispatchEvent(new CustomEvent('launcher-app', { detail: list[1] }));
      send(710, 'asked');
      break;
    case 'Submit':
      // Enter in a form's only field submits it, to this very page with a query.
      var form = document.createElement('form');
      var field = document.createElement('input');
      field.name = 'q';
      form.appendChild(field);
      document.body.appendChild(form);
      form.submit();
      send(712, 'submitted');
      break;
    case 'Reload':
      location.reload();
      break;
    case 'NewWindow':
      window.open('vfs://Test/page.htm');
      send(711, 'window tried');
      break;
    case 'Misbehave':
      // What a faulty page leaves behind: its console, an error nobody catches in a later task,
      // a promise nobody waits for, and the callback itself throwing.
      console.error('callback failed:', {code: 7});
      console.info('plain note');
      console.warn('two\nlines');
      setTimeout(function() {
        missingFunction();
      }, 0);
      Promise.reject(new RangeError('nobody waits'));
      throw new TypeError('Boom');
    case 'Probe':
      // The message handler lives in the channel's own script world, not in the page's.
      send(709, typeof (window.webkit && window.webkit.messageHandlers &&
                         window.webkit.messageHandlers.launcher));
      break;
  }
}
