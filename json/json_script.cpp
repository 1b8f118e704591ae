#include "json_script.h"

namespace safeurl {

// Adjacent literals join without line breaks, so the script stays one line.
const std::string_view json_script =
    // Counts what for-in enumerates; the loop variable is deliberately an engine global.
    R"js(function get__count(c){var i=-2;for(v in c)i++;return i})js"
    R"js(if(typeof JSON!=='object'){JSON={}})js"
    R"js((function(){'use strict';)js"
    R"js(var toStr=Object.prototype.toString,own=Object.prototype.hasOwnProperty;)js"
    R"js(function two(n){return (n<10?'0':'')+n})js"
    R"js(function hex4(c){var h=c.charCodeAt(0).toString(16);return '\\u'+'0000'.slice(h.length)+h})js"
    // Date and primitive wrappers.
    R"js(if(typeof Date.prototype.toJSON!=='function'){)js"
    R"js(Date.prototype.toJSON=function(){var d=this;return isFinite(d.valueOf())?)js"
    R"js(d.getUTCFullYear()+'-'+two(d.getUTCMonth()+1)+'-'+two(d.getUTCDate())+'T'+)js"
    R"js(two(d.getUTCHours())+':'+two(d.getUTCMinutes())+':'+two(d.getUTCSeconds())+'Z':null};)js"
    R"js(var prim=function(){return this.valueOf()};)js"
    R"js(String.prototype.toJSON=prim;Number.prototype.toJSON=prim;Boolean.prototype.toJSON=prim})js"
    // Serialising.
    R"js(if(typeof JSON.stringify!=='function'){)js"
    R"js(var special=/[\\"\u0000-\u001f\u007f-\u009f\u00ad\u0600-\u0604\u070f\u17b4\u17b5\u200c-\u200f\u2028-\u202f\u2060-\u206f\ufeff\ufff0-\uffff]/g;)js"
    R"js(var brief={'\b':'\\b','\t':'\\t','\n':'\\n','\f':'\\f','\r':'\\r','"':'\\"','\\':'\\\\'};)js"
    R"js(var quote=function(s){return '"'+s.replace(special,function(c){return own.call(brief,c)?brief[c]:hex4(c)})+'"'};)js"
    R"js(var wrap=function(parts,open,close,outer,inner){if(parts.length===0){return open+close})js"
    R"js(return inner?open+'\n'+inner+parts.join(',\n'+inner)+'\n'+outer+close:open+parts.join(',')+close};)js"
    R"js(JSON.stringify=function(value,replacer,space){var step='',keys=null,filter=null,n;)js"
    R"js(if(typeof space==='number'){for(n=0;n<space;n+=1){step+=' '}}else if(typeof space==='string'){step=space})js"
    R"js(if(typeof replacer==='function'){filter=replacer}else if(replacer){)js"
    R"js(if(typeof replacer!=='object'||typeof replacer.length!=='number'){throw new Error('JSON.stringify')}keys=replacer})js"
    R"js(var emit=function(holder,key,outer){var v=holder[key],inner=outer+step,parts=[],i,k,s;)js"
    R"js(if(v&&typeof v==='object'&&typeof v.toJSON==='function'){v=v.toJSON(key)})js"
    R"js(if(filter){v=filter.call(holder,key,v)})js"
    R"js(switch(typeof v){case 'string':return quote(v);)js"
    R"js(case 'number':return isFinite(v)?String(v):'null';)js"
    R"js(case 'boolean':return String(v);)js"
    R"js(case 'object':if(v===null){return 'null'})js"
    R"js(if(toStr.call(v)==='[object Array]'){for(i=0;i<v.length;i+=1){s=emit(v,i,inner);parts.push(s===undefined?'null':s)})js"
    R"js(return wrap(parts,'[',']',outer,inner)})js"
    R"js(var member=function(name){var t=emit(v,name,inner);if(t!==undefined){parts.push(quote(name)+(step?': ':':')+t)}};)js"
    R"js(if(keys){for(i=0;i<keys.length;i+=1){if(typeof keys[i]==='string'){member(keys[i])}}})js"
    R"js(else{for(k in v){if(own.call(v,k)){member(k)}}})js"
    R"js(return wrap(parts,'{','}',outer,inner)}};)js"
    R"js(return emit({'':value},'','')}})js"
    // Parsing: a text is evaluated only when what remains after reducing its tokens is
    // structure alone.
    R"js(if(typeof JSON.parse!=='function'){)js"
    R"js(var risky=/[\u0000\u00ad\u0600-\u0604\u070f\u17b4\u17b5\u200c-\u200f\u2028-\u202f\u2060-\u206f\ufeff\ufff0-\uffff]/g;)js"
    R"js(JSON.parse=function(text,reviver){var src=String(text).replace(risky,hex4);)js"
    R"js(var rest=src.replace(/\\(?:["\\\/bfnrt]|u[0-9a-fA-F]{4})/g,'@'))js"
    R"js(.replace(/"[^"\\\n\r]*"|true|false|null|-?\d+(?:\.\d*)?(?:[eE][+\-]?\d+)?/g,']'))js"
    R"js(.replace(/(?:^|:|,)[\s\[]*\[/g,'');)js"
    R"js(if(!/^[\],:{}\s]*$/.test(rest)){throw new SyntaxError('JSON.parse')})js"
    R"js(var result=eval('('+src+')');if(typeof reviver!=='function'){return result})js"
    R"js(var revive=function(holder,key){var v=holder[key],k,r;if(v&&typeof v==='object'){)js"
    R"js(for(k in v){if(own.call(v,k)){r=revive(v,k);if(r===undefined){delete v[k]}else{v[k]=r}}}})js"
    R"js(return reviver.call(holder,key,v)};return revive({'':result},'')}})js"
    // The two methods every value inherits (plain assignments, hence enumerable).
    R"js(if(typeof Object.prototype.toJSONString!=='function'){)js"
    R"js(Object.prototype.toJSONString=function(filter){return JSON.stringify(this,filter)};)js"
    R"js(Object.prototype.parseJSON=function(filter){return JSON.parse(this,filter)}})js"
    R"js(}());)js";

}  // namespace safeurl
