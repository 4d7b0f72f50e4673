// The page side of the launcher's channel. Commands go to the program as "app:NNN@argument"
// texts in a "launcher-app" event; the program calls MessageProc with [callback, args...].
var App = {
  Send: function (id, argument) {
    var text = 'app:' + id + (argument === undefined ? '' : '@' + argument);
    document.dispatchEvent(new CustomEvent('launcher-app', { detail: text }));
  },
  OnCancel: function () {}
};

// The program asks whether the page is there; the answer must come before the call returns.
function AppReady() {
  App.Send(666);
}

function OnWindowActiveStateChanged(active, minimised) {}

// "Name" is a global function, "Object.Name" a method of a global object.
function MessageProc(args) {
  var list = args.toArray();
  var path = String(list[0]).split('.');
  var owner = window;
  for (var i = 0; i < path.length - 1 && owner; ++i) owner = owner[path[i]];
  var handler = owner ? owner[path[path.length - 1]] : undefined;
  if (typeof handler === 'function') handler.apply(owner, list.slice(1));
}
