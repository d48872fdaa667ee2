// The one export macro: the module is built with hidden visibility and only the
// seven host entry points carry this.
#ifndef IFHEDGE_ENTRY_EXPORT_H_
#define IFHEDGE_ENTRY_EXPORT_H_

#define IFHEDGE_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // IFHEDGE_ENTRY_EXPORT_H_
