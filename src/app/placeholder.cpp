// Replaced by the application shell.
namespace zarv {}
